// The shared model table: which camera generation a model text names.
#include "meta/meta_builder.h"

#include <array>
#include <utility>

// Matches the whole text exactly, so a name with anything added is unknown. The array size must
// equal the rows: a spare slot's empty name would match an empty model.
MetaBuilder::CAMERA_VERSION MetaBuilder::camera_version(std::string_view model) {
  static constexpr std::array<std::pair<std::string_view, CAMERA_VERSION>, 5> kModels{{
      {"KESTO OMNIRA Tern", CAMERA_TERN},
      {"KESTO OMNIRA Lark", CAMERA_LARK},
      {"KESTO OMNIRA Wren", CAMERA_WREN},
      {"KESTO OMNIRA Kite", CAMERA_KITE},
      {"KESTO OMNIRA Ibis", CAMERA_IBIS},
  }};
  for (const auto& [name, version] : kModels) {
    if (model == name) return version;
  }
  return CAMERA_UNKNOWN;
}
