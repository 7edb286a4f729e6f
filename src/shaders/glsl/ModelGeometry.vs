#include"ConversionUtils.inc"
#include"Shared/ModelGeometryUtils.inc"
#include"Shared/ModelGeometryVertexUtils.inc"
void main()
{
}
