// The crypto operations library: every public header.
#pragma once

#include <kestrum/logging.h>
#include <kestrum/result.h>
#include <kestrum/smartwrapper.h>
#include <kestrum/provhelpers.h>
#include <kestrum/certificate.h>
#include <kestrum/checkcertificate.h>
#include <kestrum/hash.h>
#include <kestrum/tspclient.h>
#include <kestrum/signresult.h>
#include <kestrum/hashing.h>
#include <kestrum/folderfile.h>
#include <kestrum/signing.h>
#include <kestrum/verify.h>
#include <kestrum/attach.h>
#include <kestrum/encryption.h>
