// The crypto operations library: every public header.
#pragma once

#include <kestrum/logging.h>
#include <kestrum/result.h>
#include <kestrum/smartwrapper.h>
#include <kestrum/provhelpers.h>
#include <kestrum/certificate.h>

// The headers below arrive one by one as the library grows.
#if __has_include(<kestrum/checkcertificate.h>)
#include <kestrum/checkcertificate.h>
#endif
#if __has_include(<kestrum/hash.h>)
#include <kestrum/hash.h>
#endif
#if __has_include(<kestrum/tspclient.h>)
#include <kestrum/tspclient.h>
#endif
#if __has_include(<kestrum/signresult.h>)
#include <kestrum/signresult.h>
#endif
#if __has_include(<kestrum/hashing.h>)
#include <kestrum/hashing.h>
#endif
#if __has_include(<kestrum/signing.h>)
#include <kestrum/signing.h>
#endif
#if __has_include(<kestrum/verify.h>)
#include <kestrum/verify.h>
#endif
#if __has_include(<kestrum/attach.h>)
#include <kestrum/attach.h>
#endif
#if __has_include(<kestrum/encryption.h>)
#include <kestrum/encryption.h>
#endif
