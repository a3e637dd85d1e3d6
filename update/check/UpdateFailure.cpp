/*
 * Turns an update failure into the text the user reads by looking up its kind's fixed prefix in a
 * small table and putting it in front of the message.
 */
#include "update/check/UpdateFailure.h"

#include <array>
#include <string_view>

namespace vexilo {

namespace {

struct KindPrefix {
  UpdateFailure::Kind kind;
  std::string_view prefix;
};

constexpr std::array<KindPrefix, 7> kPrefixes{{
    {UpdateFailure::Kind::noFeed, "фид не настроен: "},
    {UpdateFailure::Kind::feed, "фид: "},
    {UpdateFailure::Kind::download, "загрузка: "},
    {UpdateFailure::Kind::checksum, "контрольная сумма: "},
    {UpdateFailure::Kind::unpack, "распаковка: "},
    {UpdateFailure::Kind::stage, "подготовка: "},
    {UpdateFailure::Kind::install, "установка: "},
}};

}  // namespace

std::string UpdateFailure::description() const {
  for (const auto& [rowKind, prefix] : kPrefixes) {
    if (rowKind == kind) {
      return std::string(prefix) + message;
    }
  }
  // A kind value with no row in the table, such as one cast from an unlisted integer, yields the
  // message alone.
  return message;
}

}  // namespace vexilo
