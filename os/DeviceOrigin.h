#pragma once

namespace kxt::os {

// Where the devices a platform talks to come from. Only hardware's flash may be
// written back to hardware: a backup of an emulated or replayed device holds what a
// scenario or a recording made up, whatever device path it names.
enum class DeviceOrigin { Hardware, Emulated, Replayed };

}  // namespace kxt::os
