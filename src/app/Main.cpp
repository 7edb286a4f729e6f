// Process entry of the Kiln client.
#include "app/ClientMain.h"

int main(int argc, char** argv)
{
    return hvn::RunClient(argc, argv);
}
