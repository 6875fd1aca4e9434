// Restarts Windows at once; every question is asked by the callers. True when Windows took the
// request.
#pragma once

namespace zp {

bool RestartWindows();

}  // namespace zp
