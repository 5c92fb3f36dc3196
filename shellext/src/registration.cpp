#include "registration.h"

#include "win32/errors.h"

namespace ostrel::shellext {

HRESULT RegisterModule() { return E_NOTIMPL; }
HRESULT UnregisterModule() { return E_NOTIMPL; }

}  // namespace ostrel::shellext
