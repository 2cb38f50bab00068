// The application's folders and its exclusive temporary files.
#pragma once

#include <QString>

namespace platform {

/// Folders the application keeps its files in.
class Paths {
  public:
    /// "Lumivex" under the user's data folder (~/.local/share, or the test folder in
    /// QStandardPaths test mode), created on demand. Empty when it cannot be created.
    static QString applicationSupportFolder();

    /// The system's temporary folder ($TMPDIR or /tmp), shared with other users.
    static QString systemTemporaryFolder();

    /// A folder only this user can enter, under the system's temporary folder, for the
    /// application's temporary files; checked on every call and made again when it has gone.
    /// Empty on failure.
    static QString temporaryFolder();

    /// A folder only this user can enter under parent: "lumivex-<uid>" when it exists as
    /// this user's private folder or can be made so, else a fresh "lumivex-XXXXXX". Empty on
    /// failure. temporaryFolder() is this for the system's temporary folder.
    static QString privateFolderIn(const QString& parent);
};

/// A file that this process created and nobody else had: opened read-write with O_EXCL, so
/// that an existing file or a symbolic link at the name is never opened, followed or reused.
///
/// Move-only; closes its descriptor when it goes and removes the file too unless told to
/// keep it.
class ExclusiveFile {
  public:
    /// Creates "<folder>/<baseName>" or, when that name is taken, "<folder>/<baseName><n>"
    /// with a random decimal n drawn again until a name is free (a bounded number of tries).
    /// The file has mode 0600. folder defaults to Paths::temporaryFolder(). Returns an
    /// invalid file on failure (the reason goes to the log). baseName must be a plain name.
    static ExclusiveFile create(const QString& baseName, const QString& folder = {});

    ExclusiveFile() = default;
    ~ExclusiveFile();
    ExclusiveFile(ExclusiveFile&& other) noexcept;
    ExclusiveFile& operator=(ExclusiveFile&& other) noexcept;
    ExclusiveFile(const ExclusiveFile&) = delete;
    ExclusiveFile& operator=(const ExclusiveFile&) = delete;

    bool isValid() const { return !m_path.isEmpty(); }
    /// The open descriptor, -1 once closed or released.
    int fd() const { return m_fd; }
    const QString& path() const { return m_path; }

    /// Whether the file is removed when this object goes (default true).
    void setAutoRemove(bool autoRemove) { m_autoRemove = autoRemove; }

    /// Hands the descriptor to the caller, who closes it; the path stays known.
    int releaseFd();
    /// Closes the descriptor. Returns false when close reports an error.
    bool close();

  private:
    void reset();

    int m_fd = -1;
    QString m_path;
    bool m_autoRemove = true;
};

}  // namespace platform
