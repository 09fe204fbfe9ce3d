/*
 * Turns frame header codes into names by table index, so each table's order must follow the
 * numeric values of its codes.
 */
#include "driver/frame_names.h"

namespace {

std::string Unnamed(int code) { return "(" + std::to_string(code) + ")"; }

}  // namespace

std::string MessageTypeName(int type) {
  static const char* const kNames[] = {"HANDSHAKE",  "START", "STATUS",
                                       "SCREENSHOT", "STOP",  "SHUTDOWN"};
  // Code 6 is already past the table and gives "(6)".
  return type >= 0 && type < 6 ? kNames[type] : Unnamed(type);
}

std::string MessageKindName(int kind) {
  static const char* const kNames[] = {"REQUEST", "RESPONSE_OK", "RESPONSE_ERROR"};
  return kind >= 0 && kind < 3 ? kNames[kind] : Unnamed(kind);
}
