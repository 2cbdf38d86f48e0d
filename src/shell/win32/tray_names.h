#pragma once
// How other processes find and address a running Glimmet on Windows: the
// tray's hidden window (its class, and a title that names the control-plane
// port) and the registered message that asks it to open its window. A second
// launch of the tray program uses these; they are part of Glimmet's
// interface to the outside, so they never change between versions.
#include <cstdint>
#include <string>

namespace glimmet::shell {

inline constexpr const wchar_t* TRAY_WINDOW_CLASS = L"GlimmetTray";

// "Glimmet :7777": one tray window per port.
inline std::wstring tray_window_title(std::uint16_t port) { return L"Glimmet :" + std::to_wstring(port); }

// RegisterWindowMessageW of this name, posted to the tray window: open the
// window as the tray's "Open Glimmet" does.
inline constexpr const wchar_t* OPEN_WINDOW_MESSAGE = L"Glimmet.OpenWindow";

}  // namespace glimmet::shell
