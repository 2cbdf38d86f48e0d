#include "image/libjpeg_trap.h"

namespace glimmet::image {
namespace {

[[noreturn]] void leave_libjpeg(j_common_ptr info) {
  auto* trap = reinterpret_cast<LibjpegTrap*>(info->err);
  (*info->err->format_message)(info, trap->message);
  std::longjmp(trap->jump, 1);
}

void print_nothing(j_common_ptr) {}

}  // namespace

jpeg_error_mgr* catch_errors(LibjpegTrap& trap) {
  trap.message[0] = '\0';
  jpeg_error_mgr* manager = jpeg_std_error(&trap.manager);
  manager->error_exit = leave_libjpeg;
  manager->output_message = print_nothing;
  return manager;
}

}  // namespace glimmet::image
