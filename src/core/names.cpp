/*
 * Trims a name and refuses it with a 400 when nothing is left.
 */
#include "core/names.h"

#include "core/errors.h"
#include "core/text.h"

namespace pellory::names {

std::string checked(const std::string& given) {
  std::string name = text::trim(given);
  if (name.empty()) throw Refusal(400, "名称不能为空");
  return name;
}

}  // namespace pellory::names
