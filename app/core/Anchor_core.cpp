// Placeholder translation unit so that this library always has a source.
namespace crvnt::appcore_detail {
int LibraryAnchor = 0;
}
