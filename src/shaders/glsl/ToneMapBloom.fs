#include"ColourCorrection.inc"
void main()
{
}
