#ifndef ZDV_CORE_VALID_TEXT_FIELDS_H_
#define ZDV_CORE_VALID_TEXT_FIELDS_H_

#include <google/protobuf/message.h>

// Makes every string field of message, singular or repeated, well-formed UTF-8 (ValidUtf8), as
// a strict decoder on the driver's side requires: text from the command line, a path or a
// system name may hold any bytes. Well-formed text and bytes fields stay as they are. Fields
// of nested messages are not visited: no response has any.
void MakeTextFieldsValidUtf8(google::protobuf::Message* message);

#endif  // ZDV_CORE_VALID_TEXT_FIELDS_H_
