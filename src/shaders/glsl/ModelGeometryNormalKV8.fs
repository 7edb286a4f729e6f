// The physically based materials draw the normal pass as the others: their normal map is the second
// texture of either layout.
#include"ModelGeometryNormal.fs"
