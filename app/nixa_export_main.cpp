#include <cstdio>

int main()
{
    std::fputs("nixa-export: not yet available\n", stderr);
    return 2;
}
