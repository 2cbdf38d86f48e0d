#pragma once
// GLib, GObject and GIO as the screen path uses them, loaded with dlopen at
// the first screen capture (with GStreamer's pipewiresrc and the window module
// they are the heaviest libraries Glimmet can use): a process that never asks
// for the screen maps none of them. Include this before any GLib header.
#ifndef G_DISABLE_CAST_CHECKS
#define G_DISABLE_CAST_CHECKS  // plain casts: the checked ones call GObject's type functions directly
#endif
#ifndef G_DISABLE_CHECKS
#define G_DISABLE_CHECKS  // G_VARIANT_TYPE as a plain cast, not a call into GLib
#endif
#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include "base/result.h"

namespace glimmet::screen {

struct GlibLibrary {
  decltype(&::g_free) free;
  decltype(&::g_error_free) error_free;
  decltype(&::g_object_get) object_get;
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_main_context_new) main_context_new;
  decltype(&::g_main_context_unref) main_context_unref;
  decltype(&::g_main_context_iteration) main_context_iteration;
  decltype(&::g_main_context_push_thread_default) main_context_push_thread_default;
  decltype(&::g_main_context_pop_thread_default) main_context_pop_thread_default;
  decltype(&::g_variant_new) variant_new;
  decltype(&::g_variant_new_string) variant_new_string;
  decltype(&::g_variant_new_uint32) variant_new_uint32;
  decltype(&::g_variant_new_boolean) variant_new_boolean;
  decltype(&::g_variant_unref) variant_unref;
  decltype(&::g_variant_get) variant_get;
  decltype(&::g_variant_get_uint32) variant_get_uint32;
  decltype(&::g_variant_is_of_type) variant_is_of_type;
  decltype(&::g_variant_lookup) variant_lookup;
  decltype(&::g_variant_lookup_value) variant_lookup_value;
  decltype(&::g_variant_n_children) variant_n_children;
  decltype(&::g_variant_get_child_value) variant_get_child_value;
  decltype(&::g_variant_get_child) variant_get_child;
  decltype(&::g_variant_builder_init) variant_builder_init;
  decltype(&::g_variant_builder_add) variant_builder_add;
  decltype(&::g_dbus_connection_new_for_address_sync) dbus_connection_new_for_address_sync;
  decltype(&::g_dbus_connection_set_exit_on_close) dbus_connection_set_exit_on_close;
  decltype(&::g_dbus_connection_get_unique_name) dbus_connection_get_unique_name;
  decltype(&::g_dbus_connection_call_sync) dbus_connection_call_sync;
  decltype(&::g_dbus_connection_call_with_unix_fd_list_sync) dbus_connection_call_with_unix_fd_list_sync;
  decltype(&::g_dbus_connection_signal_subscribe) dbus_connection_signal_subscribe;
  decltype(&::g_dbus_connection_signal_unsubscribe) dbus_connection_signal_unsubscribe;
  decltype(&::g_dbus_connection_close_sync) dbus_connection_close_sync;
  decltype(&::g_unix_fd_list_get) unix_fd_list_get;
};

// Loads the libraries once; later calls answer the first outcome.
Result<const GlibLibrary*> load_glib();

// The loaded functions; only after load_glib succeeded.
const GlibLibrary& glib();

}  // namespace glimmet::screen
