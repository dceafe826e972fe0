#pragma once
// The field readers of the database jobs, shared with the library's hosts
// (gk_support): the tool reads the documents it asks for with them too.

#include <bson/bson.h>

#include <cstdint>

namespace gk::db {

// Field readers. False when the field is absent; else value is the field's
// integer, stored as a 32-bit or a 64-bit integer (hosts such as pymongo
// store small numbers as 32-bit ones), and 0 for any other type.
bool integer_field(const bson_t* doc, const char* key, int64_t* value);
// The string value, or null when the field is absent or not a UTF-8 string.
const char* utf8_field(const bson_t* doc, const char* key, uint32_t* length = nullptr);

}  // namespace gk::db
