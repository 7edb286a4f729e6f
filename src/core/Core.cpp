// The core runtime library. Its parts live in the files beside this one.
namespace hvn {
}
