// The certificate-field library: X.509 names with their text forms, GeneralName, certificate
// extensions.
#pragma once

#include <velloc/certextension.h>
#include <velloc/generalname.h>
#include <velloc/x500namedecoder.h>
#include <velloc/x500nameencoder.h>
#include <velloc/x509name.h>
