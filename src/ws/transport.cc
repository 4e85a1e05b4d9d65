#include "ws/transport.h"

namespace zu::ws {

const base::Sentinel kEof{"EOF"};
const base::Sentinel kTimeout{"i/o timeout"};
const base::Sentinel kClosedConnection{"use of closed network connection"};

}  // namespace zu::ws
