// The platform's control classes.
#include "internal/user_bridge.h"

namespace vd::user {

void RegisterControlClasses() {}

} // namespace vd::user
