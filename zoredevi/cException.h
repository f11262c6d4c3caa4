// The exception family of the engine library: one base class and four
// kinds. Each exception keeps, besides its message, where it was raised.
#pragma once
#include <stdexcept>

namespace ZoRedevi {

// Apart from the message, the texts are raw owning pointers. The implicit copy operations would
// share them between two objects and delete them twice, hence the explicit ones.
class cException : public std::runtime_error {
public:
    cException(const char *pType, const char *pDescription, const char *pMessage, int pLine, const char *pFile,
               const char *pTimeStamp, const char *pFuncSig);
    cException(const cException &pOther);
    cException &operator=(const cException &pOther);
    ~cException() noexcept override;

    // The text getters return memory owned by the exception, valid only while it lives and is not
    // assigned to. Except for GetMessage, they may return null.
    virtual const char *GetType() const;
    virtual const char *GetDescription() const;
    virtual const char *GetMessage() const;
    virtual const char *GetFile() const;
    virtual const char *GetTimeStamp() const;
    virtual const char *GetFuncSig() const;
    virtual int GetLine() const;

private:
    void Release() noexcept;
    // Overwrites the pointers without freeing them, so a live object must call Release first.
    void CopyFrom(const cException &pOther) noexcept;

    char *fType = nullptr;
    char *fDescription = nullptr;
    char *fFuncSig = nullptr;
    char *fFile = nullptr;
    char *fTimeStamp = nullptr;
    int fLine = 0;
};

// The derived kinds add no fields: their type text sits in the base, so even a copy sliced to
// cException still reports its kind.
class cArgumentException : public cException {
public:
    cArgumentException(const char *pMessage, int pLine, const char *pFile, const char *pTimeStamp,
                       const char *pFuncSig);
};

class cArgumentNullException : public cException {
public:
    cArgumentNullException(const char *pMessage, int pLine, const char *pFile, const char *pTimeStamp,
                           const char *pFuncSig);
};

class cOutOfMemoryException : public cException {
public:
    cOutOfMemoryException(const char *pMessage, int pLine, const char *pFile, const char *pTimeStamp,
                          const char *pFuncSig);
};

class cInvalidOperationException : public cException {
public:
    cInvalidOperationException(const char *pMessage, int pLine, const char *pFile, const char *pTimeStamp,
                               const char *pFuncSig);
};

}  // namespace ZoRedevi
