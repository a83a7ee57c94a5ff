// Placeholder translation unit so that this library always has a source.
namespace crvnt::data_detail {
int LibraryAnchor = 0;
}
