// The engine's exception family. Every engine operation reports misuse, an impossible
// operation or a failed pixel allocation by throwing one of the four classes below; only the
// engine's entry catches them (as cException) and turns them into a result code.
#pragma once

#include <cstddef>
#include <stdexcept>

namespace TmEngine {

/// Root of the family; never thrown itself. The message is the runtime error's message;
/// the other five texts are the exception's own copies (null when a copy could not be made
/// or the text given was null).
class cException : public std::runtime_error {
  public:
    /// @param pType         class name without namespace ("cArgumentException")
    /// @param pDescription  category text ("Invalid Argument Error")
    /// @param pMessage      the failed check's sentence (never null at a throw site)
    /// @param pLine         line of the throw site
    /// @param pFile         source file of the throw site
    /// @param pTimeStamp    build time stamp of that file
    /// @param pFuncSig      signature of the function that raised it
    cException(const char* const& pType, const char* const& pDescription,
               const char* const& pMessage, int pLine, const char* const& pFile,
               const char* const& pTimeStamp, const char* const& pFuncSig);
    cException(const cException& pOther);
    cException& operator=(const cException& pOther);
    virtual ~cException();

    virtual const char* GetType() const;
    virtual const char* GetDescription() const;
    /// The message alone: what() returns the same text.
    virtual const char* GetMessage() const;
    virtual const char* GetFile() const;
    virtual const char* GetTimeStamp() const;
    virtual const char* GetFuncSig() const;
    virtual int GetLine() const;

  private:
    void ReleaseTexts();
    void CopyTexts(const cException& pOther);

    char* fType = nullptr;
    char* fDescription = nullptr;
    char* fFuncSig = nullptr;
    char* fFile = nullptr;
    char* fTimeStamp = nullptr;
    int fLine = 0;
};

/// An argument out of its range or inconsistent with the receiver.
class cArgumentException : public cException {
  public:
    cArgumentException(const char* const& pMessage, int pLine, const char* const& pFile,
                       const char* const& pTimeStamp, const char* const& pFuncSig);
    ~cArgumentException() override;
};

/// A required pointer argument that is null.
class cArgumentNullException : public cException {
  public:
    cArgumentNullException(const char* const& pMessage, int pLine, const char* const& pFile,
                           const char* const& pTimeStamp, const char* const& pFuncSig);
    ~cArgumentNullException() override;
};

/// An operation the receiver cannot perform in its state, or at all.
class cInvalidOperationException : public cException {
  public:
    cInvalidOperationException(const char* const& pMessage, int pLine, const char* const& pFile,
                               const char* const& pTimeStamp, const char* const& pFuncSig);
    ~cInvalidOperationException() override;
};

/// An allocation of pixel memory that failed.
class cOutOfMemoryException : public cException {
  public:
    cOutOfMemoryException(const char* const& pMessage, int pLine, const char* const& pFile,
                          const char* const& pTimeStamp, const char* const& pFuncSig);
    ~cOutOfMemoryException() override;
};

// ---------------------------------------------------------------------------------------------
// Function signatures in the engine's form
//
// g++'s __PRETTY_FUNCTION__ writes "void** f(int&, const T*)"; the engine's diagnostics write
// "void **f(int &, const T *)": one blank before each run of '*' and '&' that follows a name,
// none between the run and a name after it. The conversion runs at compile time, once per
// throw site.

template <std::size_t N>
struct cFuncSigText {
    char fText[N]{};
};

template <std::size_t N>
constexpr cFuncSigText<2 * N> NormalizeFuncSig(const char (&pSig)[N]) {
    cFuncSigText<2 * N> out{};
    std::size_t o = 0;
    std::size_t i = 0;
    const auto isRef = [](char c) { return c == '*' || c == '&'; };
    const auto isNameChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == ':' || c == '~';
    };
    while (i < N && pSig[i] != '\0') {
        if (!isRef(pSig[i])) {
            out.fText[o++] = pSig[i++];
            continue;
        }
        if (o > 0 && out.fText[o - 1] != ' ' && out.fText[o - 1] != '(') out.fText[o++] = ' ';
        while (i < N && isRef(pSig[i]))
            out.fText[o++] = pSig[i++];
        if (i + 1 < N && pSig[i] == ' ' && isNameChar(pSig[i + 1])) ++i;
    }
    return out;
}

}  // namespace TmEngine

// Throws a new exception of class Cls with a fixed message, filled with the throw site's
// line, file, the file's build time stamp and the enclosing function's signature.
#define TM_THROW(Cls, pMessage)                                                               \
    do {                                                                                      \
        static constexpr auto tmFuncSig_ = ::TmEngine::NormalizeFuncSig(__PRETTY_FUNCTION__); \
        const char* const tmMessage_ = (pMessage);                                            \
        const char* const tmFile_ = __FILE__;                                                 \
        const char* const tmStamp_ = __TIMESTAMP__;                                           \
        const char* const tmSig_ = tmFuncSig_.fText;                                          \
        throw Cls(tmMessage_, __LINE__, tmFile_, tmStamp_, tmSig_);                           \
    } while (0)

// The same, throwing a pointer to a new exception object that the catcher owns and deletes
// (the renderers' misuse checks report this way).
#define TM_THROW_NEW(Cls, pMessage)                                                           \
    do {                                                                                      \
        static constexpr auto tmFuncSig_ = ::TmEngine::NormalizeFuncSig(__PRETTY_FUNCTION__); \
        const char* const tmMessage_ = (pMessage);                                            \
        const char* const tmFile_ = __FILE__;                                                 \
        const char* const tmStamp_ = __TIMESTAMP__;                                           \
        const char* const tmSig_ = tmFuncSig_.fText;                                          \
        throw new Cls(tmMessage_, __LINE__, tmFile_, tmStamp_, tmSig_);                       \
    } while (0)
