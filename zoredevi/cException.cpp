/*
 * Exceptions own their descriptive texts, so these stay readable after the caller's buffers are
 * gone. The constructor sends the message to std::runtime_error and duplicates the other texts
 * through CopyText. Copying and assigning build on CopyFrom, with Release freeing the old texts
 * first where there are any. The derived kinds only supply a fixed type name and description.
 */
#include "zoredevi/cException.h"

#include <cstring>
#include <new>

namespace ZoRedevi {

namespace {

// A private copy of a text, or null when there is none or no memory for it:
// building an exception must never throw on its own account.
char *CopyText(const char *pText) noexcept {
    if (!pText) return nullptr;
    // The extra byte is the terminator, which memcpy carries along: "abc" takes 4 bytes.
    const size_t n = std::strlen(pText) + 1;
    char *copy = new (std::nothrow) char[n];
    if (copy) std::memcpy(copy, pText, n);
    return copy;
}

}  // namespace

// A null message becomes "" because std::runtime_error cannot be built from a null pointer; the
// other texts may be null and stay so.
cException::cException(const char *pType, const char *pDescription, const char *pMessage, int pLine,
                       const char *pFile, const char *pTimeStamp, const char *pFuncSig)
    : std::runtime_error(pMessage ? pMessage : ""),
      fType(CopyText(pType)),
      fDescription(CopyText(pDescription)),
      fFuncSig(CopyText(pFuncSig)),
      fFile(CopyText(pFile)),
      fTimeStamp(CopyText(pTimeStamp)),
      fLine(pLine) {}

// The pointers are still null from their member initialisers here, so CopyFrom has nothing to
// leak.
cException::cException(const cException &pOther) : std::runtime_error(pOther) { CopyFrom(pOther); }

cException &cException::operator=(const cException &pOther) {
    // Without this test, self-assignment would free the texts and then copy from the nulled
    // pointers, losing them all.
    if (this != &pOther) {
        std::runtime_error::operator=(pOther);
        Release();
        CopyFrom(pOther);
    }
    return *this;
}

cException::~cException() noexcept { Release(); }

void cException::Release() noexcept {
    delete[] fType;
    delete[] fDescription;
    delete[] fFuncSig;
    delete[] fFile;
    delete[] fTimeStamp;
    // Nulling makes a repeated call harmless, since delete[] accepts null.
    fType = fDescription = fFuncSig = fFile = fTimeStamp = nullptr;
}

void cException::CopyFrom(const cException &pOther) noexcept {
    fType = CopyText(pOther.fType);
    fDescription = CopyText(pOther.fDescription);
    fFuncSig = CopyText(pOther.fFuncSig);
    fFile = CopyText(pOther.fFile);
    fTimeStamp = CopyText(pOther.fTimeStamp);
    fLine = pOther.fLine;
}

const char *cException::GetType() const { return fType; }
const char *cException::GetDescription() const { return fDescription; }
// The message lives in the base class, so there is no field for it to copy or free.
const char *cException::GetMessage() const { return what(); }
const char *cException::GetFile() const { return fFile; }
const char *cException::GetTimeStamp() const { return fTimeStamp; }
const char *cException::GetFuncSig() const { return fFuncSig; }
int cException::GetLine() const { return fLine; }

// The type name is a literal, so renaming the class means changing it here too.
cArgumentException::cArgumentException(const char *pMessage, int pLine, const char *pFile, const char *pTimeStamp,
                                       const char *pFuncSig)
    : cException("cArgumentException", "Invalid Argument Error", pMessage, pLine, pFile, pTimeStamp, pFuncSig) {}

cArgumentNullException::cArgumentNullException(const char *pMessage, int pLine, const char *pFile,
                                               const char *pTimeStamp, const char *pFuncSig)
    : cException("cArgumentNullException", "Argument Null Error", pMessage, pLine, pFile, pTimeStamp, pFuncSig) {}

cOutOfMemoryException::cOutOfMemoryException(const char *pMessage, int pLine, const char *pFile,
                                             const char *pTimeStamp, const char *pFuncSig)
    : cException("cOutOfMemoryException", "Out of Memory", pMessage, pLine, pFile, pTimeStamp, pFuncSig) {}

cInvalidOperationException::cInvalidOperationException(const char *pMessage, int pLine, const char *pFile,
                                                       const char *pTimeStamp, const char *pFuncSig)
    : cException("cInvalidOperationException", "Invalid Operation Error", pMessage, pLine, pFile, pTimeStamp,
                 pFuncSig) {}

}  // namespace ZoRedevi
