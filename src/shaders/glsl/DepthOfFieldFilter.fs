#include"DepthOfFieldShared.inc"
void main()
{
}
