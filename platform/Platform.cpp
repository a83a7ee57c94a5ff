// Placeholder translation unit so that the platform library always has a source.
namespace crvnt::platform_detail {
int PlatformLibraryAnchor = 0;
}
