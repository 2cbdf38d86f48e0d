#include "screen/x11_grab.h"

#include <dlfcn.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <bit>
#include <cstring>
#include <mutex>

namespace glimmet::screen {
namespace {

// The few Xlib and MIT-SHM entry points the grab uses, resolved once.
struct X11Library {
  decltype(&::XOpenDisplay) open_display;
  decltype(&::XCloseDisplay) close_display;
  decltype(&::XSetErrorHandler) set_error_handler;
  decltype(&::XSync) sync;
  decltype(&::XGetWindowAttributes) get_window_attributes;
  decltype(&::XGetImage) get_image;
  decltype(&::XShmQueryExtension) shm_query_extension;
  decltype(&::XShmCreateImage) shm_create_image;
  decltype(&::XShmAttach) shm_attach;
  decltype(&::XShmDetach) shm_detach;
  decltype(&::XShmGetImage) shm_get_image;
  bool has_shm = false;
};

template <class F>
bool resolve(void* handle, const char* name, F& into) {
  into = reinterpret_cast<F>(::dlsym(handle, name));
  return into != nullptr;
}

// Errors of the display a grab is using on this thread are noted, not fatal;
// every other display's errors go to the handler that was there before (the
// window's toolkit installs its own).
thread_local Display* grabbing_display = nullptr;
thread_local int grab_error = 0;
XErrorHandler previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
  if (display == grabbing_display) {
    grab_error = event->error_code;
    return 0;
  }
  return previous_handler ? previous_handler(display, event) : 0;
}

Result<const X11Library*> load_x11() {
  static std::once_flag once;
  static X11Library library;
  static std::string failure;
  std::call_once(once, [] {
    void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11) {
      failure = "the screen is an X display, but libX11 could not be loaded (install libx11-6)";
      return;
    }
    bool ok = resolve(x11, "XOpenDisplay", library.open_display) && resolve(x11, "XCloseDisplay", library.close_display) &&
              resolve(x11, "XSetErrorHandler", library.set_error_handler) && resolve(x11, "XSync", library.sync) &&
              resolve(x11, "XGetWindowAttributes", library.get_window_attributes) &&
              resolve(x11, "XGetImage", library.get_image);
    if (!ok) {
      failure = "the installed libX11 lacks the functions a screen grab needs";
      return;
    }
    // Without libXext the grab still works, through XGetImage.
    if (void* xext = ::dlopen("libXext.so.6", RTLD_NOW | RTLD_LOCAL))
      library.has_shm = resolve(xext, "XShmQueryExtension", library.shm_query_extension) &&
                        resolve(xext, "XShmCreateImage", library.shm_create_image) &&
                        resolve(xext, "XShmAttach", library.shm_attach) && resolve(xext, "XShmDetach", library.shm_detach) &&
                        resolve(xext, "XShmGetImage", library.shm_get_image);
    previous_handler = library.set_error_handler(on_x_error);
  });
  if (!failure.empty()) return fail(failure);
  return &library;
}

// One channel of a visual: where its bits are and how to widen them to 8.
struct Channel {
  int shift = 0;
  int bits = 0;
  explicit Channel(unsigned long mask) {
    if (mask == 0) return;
    shift = std::countr_zero(mask);
    bits = std::popcount(mask);
  }
  std::uint8_t operator()(std::uint32_t pixel) const {
    if (bits == 0) return 0;
    std::uint32_t value = (pixel >> shift) & ((1u << bits) - 1);
    if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
    return static_cast<std::uint8_t>((value * 255 + ((1u << bits) - 1) / 2) / ((1u << bits) - 1));
  }
};

Result<RgbImage> to_rgb(const XImage& image) {
  int bytes = image.bits_per_pixel / 8;
  if (image.format != ZPixmap || (bytes != 2 && bytes != 3 && bytes != 4))
    return fail("the X display uses a pixel layout the screen grab does not read (" +
                std::to_string(image.bits_per_pixel) + " bits per pixel); run the desktop at 16, 24 or 32 bits");
  Channel red(image.red_mask), green(image.green_mask), blue(image.blue_mask);
  RgbImage out;
  out.width = static_cast<std::uint32_t>(image.width);
  out.height = static_cast<std::uint32_t>(image.height);
  out.rgb.resize(std::size_t(out.width) * out.height * 3);
  auto* dst = reinterpret_cast<std::uint8_t*>(out.rgb.data());
  bool msb = image.byte_order == MSBFirst;
  // The usual 24-bit TrueColor layout (B, G, R, pad in memory): bytes copied as they are.
  if (bytes == 4 && !msb && image.red_mask == 0xff0000 && image.green_mask == 0xff00 && image.blue_mask == 0xff) {
    for (int y = 0; y < image.height; ++y) {
      const auto* row = reinterpret_cast<const std::uint8_t*>(image.data) + std::size_t(y) * image.bytes_per_line;
      for (int x = 0; x < image.width; ++x, row += 4, dst += 3) {
        dst[0] = row[2];
        dst[1] = row[1];
        dst[2] = row[0];
      }
    }
    return out;
  }
  for (int y = 0; y < image.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint8_t*>(image.data) + std::size_t(y) * image.bytes_per_line;
    for (int x = 0; x < image.width; ++x, row += bytes, dst += 3) {
      std::uint32_t pixel = 0;
      for (int b = 0; b < bytes; ++b) pixel |= std::uint32_t(row[msb ? bytes - 1 - b : b]) << (8 * b);
      dst[0] = red(pixel);
      dst[1] = green(pixel);
      dst[2] = blue(pixel);
    }
  }
  return out;
}

// A shared-memory image of the root window, or nothing when the server cannot
// share memory with this process (a remote display, another IPC namespace).
Result<RgbImage> grab_shm(const X11Library& x, Display* display, Window root, const XWindowAttributes& attrs,
                          bool& unavailable) {
  unavailable = true;
  XShmSegmentInfo segment{};
  XImage* image = x.shm_create_image(display, attrs.visual, attrs.depth, ZPixmap, nullptr, &segment,
                                     attrs.width, attrs.height);
  if (!image) return fail("no shared image");
  segment.shmid = ::shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
  if (segment.shmid < 0) {
    XDestroyImage(image);
    return fail("no shared memory");
  }
  segment.shmaddr = image->data = static_cast<char*>(::shmat(segment.shmid, nullptr, 0));
  segment.readOnly = False;
  // Marked for removal now: it disappears once both sides have detached.
  bool attached = segment.shmaddr != reinterpret_cast<char*>(-1) && x.shm_attach(display, &segment);
  if (attached) x.sync(display, False);
  ::shmctl(segment.shmid, IPC_RMID, nullptr);
  Result<RgbImage> result = fail("shared memory refused");
  if (attached && grab_error == 0) {
    unavailable = false;
    if (x.shm_get_image(display, root, image, 0, 0, AllPlanes) && grab_error == 0)
      result = to_rgb(*image);
    else
      result = fail("the X server refused to copy the screen (error " + std::to_string(grab_error) + ")");
  }
  if (attached) {
    x.shm_detach(display, &segment);
    x.sync(display, False);
  }
  if (segment.shmaddr != reinterpret_cast<char*>(-1)) ::shmdt(segment.shmaddr);
  image->data = nullptr;
  XDestroyImage(image);
  grab_error = 0;
  return result;
}

Result<RgbImage> grab_plain(const X11Library& x, Display* display, Window root, const XWindowAttributes& attrs) {
  XImage* image = x.get_image(display, root, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (!image || grab_error != 0) {
    if (image) XDestroyImage(image);
    return fail("the X server refused to copy the screen (error " + std::to_string(grab_error) + ")");
  }
  auto result = to_rgb(*image);
  XDestroyImage(image);
  return result;
}

}  // namespace

Result<RgbImage> x11_grab_root(const std::string& display_name) {
  auto library = load_x11();
  if (!library) return fail(library.error());
  const X11Library& x = **library;
  Display* display = x.open_display(display_name.c_str());
  if (!display)
    return fail("no X server answers on display '" + display_name +
                "' (DISPLAY); start Glimmet inside the desktop session, or set DISPLAY to a running X server");
  grabbing_display = display;
  grab_error = 0;
  Window root = DefaultRootWindow(display);
  XWindowAttributes attrs{};
  Result<RgbImage> result = fail("could not read the size of the X screen '" + display_name + "'");
  if (x.get_window_attributes(display, root, &attrs) && attrs.width > 0 && attrs.height > 0) {
    bool shm_unavailable = true;
    if (x.has_shm && x.shm_query_extension(display)) result = grab_shm(x, display, root, attrs, shm_unavailable);
    if (shm_unavailable) result = grab_plain(x, display, root, attrs);
  }
  x.close_display(display);
  grabbing_display = nullptr;
  grab_error = 0;
  return result;
}

}  // namespace glimmet::screen
