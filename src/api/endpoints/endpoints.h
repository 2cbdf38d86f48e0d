#pragma once
// Each subsystem's endpoints register themselves into the route table here.
#include "api/router.h"

namespace glimmet::api {

void add_core_routes(Router& router, AppHandle app);     // /api/health, /api/settings, /api/doctor
void add_camera_routes(Router& router, AppHandle app);   // /api/devices, /api/frame.jpg, /api/controls, /api/focus, /api/look, /api/watch
void add_source_routes(Router& router, AppHandle app);   // /api/sources, /api/sources/remove, /api/screen/record
void add_connect_routes(Router& router, AppHandle app);  // /api/connect/*
void add_mcp_routes(Router& router, const mcp::Server& server);  // /mcp
void add_discover_routes(Router& router, AppHandle app);          // /api/discover
void add_page_routes(Router& router);  // /, /app.js, /style.css, /glimmet.svg: the window page for a browser

}  // namespace glimmet::api
