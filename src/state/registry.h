#pragma once
// The registry of network cameras (`Store.sources`): add, list, remove, each
// change saved to state.json. Shared by the control plane and the phone's
// registration form.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "state/app.h"

namespace glimmet {

// Validates and trims name and URL (a URL holding a control character is
// refused; its spaces are stored as %20), replaces any source of that name (the new
// entry goes to the end), saves the store. The list after the change, or the
// message; a failed save keeps the change in memory.
Result<std::vector<Source>> add_source(App& app, std::string_view name, std::string_view url);

std::vector<Source> list_sources(App& app);

enum class RemoveFault { NotFound, SaveFailed };
struct RemoveError {
  RemoveFault fault;
  std::string message;
};
// Removes every source named exactly `name` (not trimmed) and saves the store.
std::expected<std::vector<Source>, RemoveError> remove_source(App& app, const std::string& name);

// Saves the store as it stands now. Saves are serialised, and each writes the
// newest list, so after concurrent changes the file holds the later one.
Status save_store(App& app);
// The same for the settings.
Status save_settings(App& app);

}  // namespace glimmet
