#include "api/endpoints/endpoints.h"

namespace glimmet::api {

// Routes of this subsystem join the table as the subsystem is built.
void add_source_routes(Router&, AppHandle) {}

}  // namespace glimmet::api
