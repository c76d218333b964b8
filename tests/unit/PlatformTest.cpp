// Constness carries through the platform: code that was handed a const Platform
// can look at the machine but cannot send a command, sleep or show a message.
#include "os/Platform.h"

#include <type_traits>
#include <utility>

namespace kxt::os {
namespace {

template <typename T>
constexpr bool kConstRef = std::is_const_v<std::remove_reference_t<T>>;

static_assert(kConstRef<decltype(std::declval<const Platform&>().Scsi())>);
static_assert(kConstRef<decltype(std::declval<const Platform&>().Clock())>);
static_assert(kConstRef<decltype(std::declval<const Platform&>().Firmware())>);
static_assert(!kConstRef<decltype(std::declval<Platform&>().Scsi())>);
static_assert(!kConstRef<decltype(std::declval<Platform&>().Clock())>);

// Opening a device (every command does) needs the non-const pass-through.
template <typename P>
concept CanOpen = requires(P& platform) { platform.Scsi().Open(DevicePath(), ShareMode::Shared); };
template <typename P>
concept CanShowMessages = requires(P& platform) { platform.Ui(); };

static_assert(CanOpen<Platform>);
static_assert(!CanOpen<const Platform>);
static_assert(CanShowMessages<Platform>);
static_assert(!CanShowMessages<const Platform>);

}  // namespace
}  // namespace kxt::os
