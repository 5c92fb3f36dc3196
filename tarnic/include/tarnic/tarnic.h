// The whole CMS library.
#pragma once

#include <tarnic/tosign.h>
#include <tarnic/attributes.h>
#include <tarnic/signerinfo.h>
#include <tarnic/signeddata.h>
#include <tarnic/base64file.h>
#include <tarnic/filetype.h>
#include <tarnic/enveloped.h>
#include <tarnic/contentkey.h>
