#include"UndefineInOut.inc"
#include"DefineInOut.inc"
void main()
{
}
