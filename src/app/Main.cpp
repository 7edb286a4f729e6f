// Process entry of the Kiln client.
#include <cstdio>

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "kiln: the application shell is not built yet\n");
    return 1;
}
