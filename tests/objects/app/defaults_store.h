// A user-defaults store of its own for each test, on a file in a temporary folder.
#pragma once

#include <memory>

#include <QTemporaryDir>

#include "platform/defaults.h"

namespace lvtest {

class DefaultsStore {
  public:
    DefaultsStore()
        : m_defaults(std::make_unique<platform::Defaults>(m_dir.filePath("prefs.ini"))) {}
    platform::Defaults& operator*() { return *m_defaults; }
    platform::Defaults* operator->() { return m_defaults.get(); }

  private:
    QTemporaryDir m_dir;
    std::unique_ptr<platform::Defaults> m_defaults;
};

}  // namespace lvtest
