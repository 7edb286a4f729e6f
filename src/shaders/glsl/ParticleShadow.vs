#include"ShadowMapping.inc"
void main()
{
}
