/*
 * Loads GIO with dlopen on the first request and fills one file-scope GlibLibrary with each GLib,
 * GObject and GIO function the screen code calls, resolved by dlsym. load_glib does this once
 * under std::call_once and records the first failure as text, so every later call gets the same
 * outcome. glib() hands out the table without any check and is meaningful only after load_glib has
 * succeeded. No dlclose follows, so the resolved pointers stay valid for the rest of the process.
 */
#include "screen/glib_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace glimmet::screen {
namespace {

// Casts dlsym's untyped result to the member's own pointer type, which comes from the GLib
// declarations, and reports whether the symbol was found.
template <class F>
bool resolve(void* handle, const char* name, F& into) {
  into = reinterpret_cast<F>(::dlsym(handle, name));
  return into != nullptr;
}

// Static storage starts every member as null; load_glib fills it in place, and on failure the
// members after the first missing symbol stay null.
GlibLibrary lib;

}  // namespace

Result<const GlibLibrary*> load_glib() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    // GIO brings GObject and GLib with it; its handle finds their functions too.
    void* handle = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      failure = "GLib could not be loaded (install libglib2.0-0)";
      return;
    }
    // The && chain stops at the first missing symbol, and one generic message covers any symbol
    // that is missing.
    bool ok = resolve(handle, "g_free", lib.free) &&
              resolve(handle, "g_error_free", lib.error_free) &&
              resolve(handle, "g_object_get", lib.object_get) &&
              resolve(handle, "g_object_unref", lib.object_unref) &&
              resolve(handle, "g_main_context_new", lib.main_context_new) &&
              resolve(handle, "g_main_context_unref", lib.main_context_unref) &&
              resolve(handle, "g_main_context_iteration", lib.main_context_iteration) &&
              resolve(handle, "g_main_context_push_thread_default", lib.main_context_push_thread_default) &&
              resolve(handle, "g_main_context_pop_thread_default", lib.main_context_pop_thread_default) &&
              resolve(handle, "g_variant_new", lib.variant_new) &&
              resolve(handle, "g_variant_new_string", lib.variant_new_string) &&
              resolve(handle, "g_variant_new_uint32", lib.variant_new_uint32) &&
              resolve(handle, "g_variant_new_boolean", lib.variant_new_boolean) &&
              resolve(handle, "g_variant_unref", lib.variant_unref) &&
              resolve(handle, "g_variant_get", lib.variant_get) &&
              resolve(handle, "g_variant_get_uint32", lib.variant_get_uint32) &&
              resolve(handle, "g_variant_is_of_type", lib.variant_is_of_type) &&
              resolve(handle, "g_variant_lookup", lib.variant_lookup) &&
              resolve(handle, "g_variant_lookup_value", lib.variant_lookup_value) &&
              resolve(handle, "g_variant_n_children", lib.variant_n_children) &&
              resolve(handle, "g_variant_get_child_value", lib.variant_get_child_value) &&
              resolve(handle, "g_variant_get_child", lib.variant_get_child) &&
              resolve(handle, "g_variant_builder_init", lib.variant_builder_init) &&
              resolve(handle, "g_variant_builder_add", lib.variant_builder_add) &&
              resolve(handle, "g_dbus_connection_new_for_address_sync", lib.dbus_connection_new_for_address_sync) &&
              resolve(handle, "g_dbus_connection_set_exit_on_close", lib.dbus_connection_set_exit_on_close) &&
              resolve(handle, "g_dbus_connection_get_unique_name", lib.dbus_connection_get_unique_name) &&
              resolve(handle, "g_dbus_connection_call_sync", lib.dbus_connection_call_sync) &&
              resolve(handle, "g_dbus_connection_call_with_unix_fd_list_sync", lib.dbus_connection_call_with_unix_fd_list_sync) &&
              resolve(handle, "g_dbus_connection_signal_subscribe", lib.dbus_connection_signal_subscribe) &&
              resolve(handle, "g_dbus_connection_signal_unsubscribe", lib.dbus_connection_signal_unsubscribe) &&
              resolve(handle, "g_dbus_connection_close_sync", lib.dbus_connection_close_sync) &&
              resolve(handle, "g_unix_fd_list_get", lib.unix_fd_list_get);
    if (!ok) failure = "the installed GLib lacks functions screen capture needs (GLib 2.x expected)";
  });
  // failure stays empty only on success, so its emptiness is the success test for the first caller
  // and for all later ones.
  if (!failure.empty()) return fail(failure);
  return &lib;
}

// Precondition: load_glib has succeeded; before that every member of the table is null.
const GlibLibrary& glib() { return lib; }

}  // namespace glimmet::screen
