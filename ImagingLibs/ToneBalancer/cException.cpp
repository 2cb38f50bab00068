// The engine's exception family. An exception owns copies of its five texts, made with a
// non-throwing allocation: an exception is often raised because memory ran out, and a failed
// copy must not replace it by another failure, so that text is left null instead.
#include "ImagingLibs/ToneBalancer/cException.h"

#include <cstring>
#include <new>

namespace TmEngine {

namespace {

// Returns a heap copy of pText that includes its terminating zero, so "abc" takes 4 bytes. It
// returns null both for a null text and for a failed allocation, and never throws.
char* CopyText(const char* pText) {
    if (!pText) return nullptr;
    const std::size_t n = std::strlen(pText) + 1;
    char* copy = new (std::nothrow) char[n];
    if (copy) std::memcpy(copy, pText, n);
    return copy;
}

// The runtime error's constructor needs a real text, so a null message is stored as "" and what()
// never returns null.
const char* MessageOrEmpty(const char* pMessage) {
    return pMessage ? pMessage : "";
}

}  // namespace

// Each text is copied on its own. A copy that fails leaves only that field null while the others
// are still filled, so every getter except GetMessage and GetLine may return null.
cException::cException(const char* const& pType, const char* const& pDescription,
                       const char* const& pMessage, int pLine, const char* const& pFile,
                       const char* const& pTimeStamp, const char* const& pFuncSig)
    : std::runtime_error(MessageOrEmpty(pMessage)),
      fType(CopyText(pType)),
      fDescription(CopyText(pDescription)),
      fFuncSig(CopyText(pFuncSig)),
      fFile(CopyText(pFile)),
      fTimeStamp(CopyText(pTimeStamp)),
      fLine(pLine) {}

// The base copies the message. The five texts get fresh copies, so two exceptions never share a
// buffer and each destructor deletes only its own.
cException::cException(const cException& pOther) : std::runtime_error(pOther) {
    CopyTexts(pOther);
}

cException& cException::operator=(const cException& pOther) {
    // Without this guard, self-assignment would release the texts and then copy from the buffers
    // it had just freed.
    if (this != &pOther) {
        std::runtime_error::operator=(pOther);
        // The old buffers go before the new copies replace the pointers; otherwise they would
        // leak.
        ReleaseTexts();
        CopyTexts(pOther);
    }
    return *this;
}

cException::~cException() {
    ReleaseTexts();
}

void cException::CopyTexts(const cException& pOther) {
    fType = CopyText(pOther.fType);
    fDescription = CopyText(pOther.fDescription);
    fFuncSig = CopyText(pOther.fFuncSig);
    fFile = CopyText(pOther.fFile);
    fTimeStamp = CopyText(pOther.fTimeStamp);
    fLine = pOther.fLine;
}

// Each pointer is nulled after its delete, so a second release cannot delete the same buffer
// twice.
void cException::ReleaseTexts() {
    for (char** text : {&fType, &fDescription, &fFuncSig, &fFile, &fTimeStamp}) {
        delete[] * text;
        *text = nullptr;
    }
}

const char* cException::GetType() const {
    return fType;
}
const char* cException::GetDescription() const {
    return fDescription;
}
// Never null, because the constructor hands the base "" in place of a null message.
const char* cException::GetMessage() const {
    return what();
}
const char* cException::GetFile() const {
    return fFile;
}
const char* cException::GetTimeStamp() const {
    return fTimeStamp;
}
const char* cException::GetFuncSig() const {
    return fFuncSig;
}
int cException::GetLine() const {
    return fLine;
}

// The derived classes differ only in their two fixed texts.
#define TM_DEFINE_EXCEPTION(Cls)                                                          \
    Cls::Cls(const char* const& pMessage, int pLine, const char* const& pFile,            \
             const char* const& pTimeStamp, const char* const& pFuncSig)                  \
        : cException(kType_##Cls, kDescription_##Cls, pMessage, pLine, pFile, pTimeStamp, \
                     pFuncSig) {}                                                         \
    Cls::~Cls() = default;

namespace {
// The macro above pastes these names as kType_##Cls and kDescription_##Cls, so every class passed
// to it needs both constants with exactly these names.
const char* const kType_cArgumentException = "cArgumentException";
const char* const kDescription_cArgumentException = "Invalid Argument Error";
const char* const kType_cArgumentNullException = "cArgumentNullException";
const char* const kDescription_cArgumentNullException = "Argument Null Error";
const char* const kType_cInvalidOperationException = "cInvalidOperationException";
const char* const kDescription_cInvalidOperationException = "Invalid Operation Error";
const char* const kType_cOutOfMemoryException = "cOutOfMemoryException";
const char* const kDescription_cOutOfMemoryException = "Out of Memory";
}  // namespace

TM_DEFINE_EXCEPTION(cArgumentException)
TM_DEFINE_EXCEPTION(cArgumentNullException)
TM_DEFINE_EXCEPTION(cInvalidOperationException)
TM_DEFINE_EXCEPTION(cOutOfMemoryException)

#undef TM_DEFINE_EXCEPTION

}  // namespace TmEngine
