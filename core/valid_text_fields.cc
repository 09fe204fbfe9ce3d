/*
 * Walks a message's own fields by reflection and rewrites just the strings that are not
 * well-formed, so one function serves every response class without naming its fields.
 */
#include "core/valid_text_fields.h"

#include <google/protobuf/descriptor.h>

#include <string>

#include "log/valid_utf8.h"

void MakeTextFieldsValidUtf8(google::protobuf::Message* message) {
  using google::protobuf::FieldDescriptor;
  const google::protobuf::Descriptor* descriptor = message->GetDescriptor();
  const google::protobuf::Reflection* reflection = message->GetReflection();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    if (field->type() != FieldDescriptor::TYPE_STRING) continue;  // bytes stay exact
    // The reference getters may build their result in here, so it has to outlive text.
    std::string scratch;
    if (field->is_repeated()) {
      for (int j = 0; j < reflection->FieldSize(*message, field); ++j) {
        const std::string& text =
            reflection->GetRepeatedStringReference(*message, field, j, &scratch);
        if (!IsValidUtf8(text)) reflection->SetRepeatedString(message, field, j, ValidUtf8(text));
      }
    } else if (reflection->HasField(*message, field)) {
      // Reached only for a field that is set: writing to an absent one would make it present.
      const std::string& text = reflection->GetStringReference(*message, field, &scratch);
      if (!IsValidUtf8(text)) reflection->SetString(message, field, ValidUtf8(text));
    }
  }
}
