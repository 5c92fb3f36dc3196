// The whole CMS library.
#pragma once

#include <tarnic/tosign.h>
#include <tarnic/attributes.h>
#include <tarnic/signerinfo.h>
#include <tarnic/signeddata.h>
#if __has_include(<tarnic/base64file.h>)
#include <tarnic/base64file.h>
#endif
#if __has_include(<tarnic/filetype.h>)
#include <tarnic/filetype.h>
#endif
#if __has_include(<tarnic/enveloped.h>)
#include <tarnic/enveloped.h>
#endif
#include <tarnic/contentkey.h>
