// Test hooks of lv_adjust: answers to system queries that a test needs both ways.
#pragma once

#include <optional>

namespace adjust::test_hooks {

/// Makes isFontFamilyAvailable answer `available` for every family until called with
/// std::nullopt, which asks the font database again.
void setFontFamilyAvailable(std::optional<bool> available);

/// Sets the answer for its lifetime and restores the real query afterwards.
class ScopedFontFamilyAvailable {
  public:
    explicit ScopedFontFamilyAvailable(bool available) { setFontFamilyAvailable(available); }
    ~ScopedFontFamilyAvailable() { setFontFamilyAvailable(std::nullopt); }
    ScopedFontFamilyAvailable(const ScopedFontFamilyAvailable&) = delete;
    ScopedFontFamilyAvailable& operator=(const ScopedFontFamilyAvailable&) = delete;
};

}  // namespace adjust::test_hooks
