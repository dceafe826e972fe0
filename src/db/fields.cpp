/*
 * Reads single top-level fields of a BSON document by key, telling an absent field from a present
 * one by the return value.
 */
#include "db/fields.h"

namespace gk::db {

bool integer_field(const bson_t* doc, const char* key, int64_t* value) {
  bson_iter_t iter;
  if (!bson_iter_init_find(&iter, doc, key)) return false;
  if (BSON_ITER_HOLDS_INT32(&iter))
    *value = bson_iter_int32(&iter);
  else
    *value = bson_iter_int64(&iter);  // the driver's 0 for every type but a 64-bit integer
  return true;
}

// The text is not copied: it points into doc and lasts only while doc does.
const char* utf8_field(const bson_t* doc, const char* key, uint32_t* length) {
  bson_iter_t iter;
  if (!bson_iter_init_find(&iter, doc, key) || !BSON_ITER_HOLDS_UTF8(&iter)) return nullptr;
  return bson_iter_utf8(&iter, length);
}

}  // namespace gk::db
