// CMS SignedData in its ContentInfo: the object, its DER codec in memory, its streamed codec
// on files (the content is never loaded whole), and attaching and detaching its content.
#pragma once

#include <asnt/asnt.h>
#include <tarnic/tosign.h>
#include <win32/types.h>
#include <zurkit/file.h>
#include <zurkit/string.h>

#include <list>
#include <string>

namespace tarnic {

class SignData {
public:
    // Version 1, content type 1.2.840.113549.1.7.2, eContentType 1.2.840.113549.1.7.1.
    SignData();
    // Copies every field but the source file name; a content description that pointed at
    // this object's own record of its source file keeps pointing at a path of the copy.
    SignData(const SignData& other);
    SignData& operator=(const SignData& other);
    ~SignData();

    // The ContentInfo as DER. A content in a file is read into memory for this. On failure:
    // with `error` the code goes there and the result is empty; without it the base
    // library's status exception reaches the caller. Leaves *error as it was on success.
    IdentObj WriteObject(int* error = nullptr);
    // Replaces the object's contents with the ContentInfo at the front of the buffer (BER or
    // DER). False on failure, with the code in *error and the last error.
    bool ReadObject(const BYTE* data, DWORD size, int* error = nullptr);

    // Streams the ContentInfo as DER into the file at `position` (0xFFFFFFFF: the current
    // position), the content copied from its file in blocks. Returns the bytes written, 0 on
    // failure with the last error set.
    ULONGLONG WriteObject(CZURFile& file, DWORD position);
    // Reads the ContentInfo at `position` (0xFFFFFFFF: the current position, counting as
    // offset 0); an attached content stays in the file and is only described. Returns the
    // bytes consumed, 0 on failure (code in *error, else in the last error). Leaves *error
    // as it was on success.
    ULONGLONG ReadObject(const CZURFile& file, DWORD position, int* error = nullptr);

    // Size allowances (not exact sizes) of the SignedData and of the whole ContentInfo; a
    // content in a file is not counted.
    DWORD GetDataSize();
    DWORD GetObjectSize();

    const ToSignStruct& GetDataInfo() const;
    // Takes a content in: bytes in memory are copied, a file range is only referenced (the
    // path must stay valid until the object is written or detached).
    bool AttachData(const ToSignStruct& content, int* error = nullptr);
    // Writes the content into the target (memory or file) and removes it from the object. A file
    // that cannot be written fails with the system's error of the write (a full disk, a file
    // size limit), or CRYPT_E_FILE_ERROR when there is none.
    bool DetachData(ToSignStruct& target, int* error = nullptr);

    DWORD version;
    std::list<ASNAlgorithmIdentifier> digestAlgorithms;
    // Object identifier: the eContentType; parameters: the content when it is in memory.
    CASNTIdData encapContent;
    std::list<IdentObj> certificates;
    std::list<IdentObj> crls;
    // Complete DER of each SignerInfo.
    std::list<IdentObj> signerInfos;
    // The ContentInfo's contentType as dotted text.
    IdentObj contentType;
    // Where the content is when it is not in memory.
    ToSignStruct dataInfo;
    // The file the object was last read from.
    CZURString sourceFileName;

private:
    DWORD ReadObject_AlgList(const IdentObj& element);
    DWORD ReadObject_EncapsContentInfo(const IdentObj& element);
    DWORD ReadObject_CertificateSet(const IdentObj& element);
    DWORD ReadObject_CRLList(const IdentObj& element);
    // Points the content description at this object's own copy of a path.
    void AdoptPath(const SignData& other);

    // The path that dataInfo.data points to when the object recorded it itself.
    std::string m_contentPath;
};

}  // namespace tarnic
