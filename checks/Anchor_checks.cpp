// Placeholder translation unit so that this library always has a source.
namespace crvnt::checks_detail {
int LibraryAnchor = 0;
}
