// Recognition of a file's CMS kind from its first bytes, DER or Base64.
//
// None of these functions raises or sets the thread's last error: a false or CmsUnknown result
// is the whole report. Each reads at most 255 bytes of DER or 340 Base64 characters (the
// encoded length of 255 bytes), whatever the file's size.
#pragma once

#include <win32/types.h>

namespace tarnic {

enum CmsFileType {
    CmsUnknown = 0,         // not a CMS file the system recognises
    CmsEnveloped = 1,       // ContentInfo of type EnvelopedData (an encrypted file)
    CmsSignedAttached = 2,  // SignedData whose encapsulated content carries the data
    CmsSignedDetached = 3,  // SignedData without encapsulated content
};

// The file starts with a DER SEQUENCE whose first element is complete and has a non-empty value.
bool IsAsn1Binary(const char* path);

// The file starts with Base64 text whose decoded bytes start that way.
bool IsAsn1Base64(const char* path);

// The kind of the file. A missing, unreadable, empty or non-regular file, and anything that is
// not the start of a ContentInfo of one of the kinds above, gives CmsUnknown.
CmsFileType GetFileTypeByContent(const char* path);

// The kind of a file from its first size bytes (the whole file when it is that short), for a
// caller that read them itself. The same kind as GetFileTypeByContent gives whenever they hold
// what that reads: 255 bytes, or 340 Base64 characters with the line breaks and armour lines
// among them. kFileHeadSize bytes hold that for every file the system writes and for Base64
// wrapped in lines of any usual width.
CmsFileType GetFileTypeByHead(const BYTE* head, DWORD size);
constexpr DWORD kFileHeadSize = 4096;

}  // namespace tarnic
