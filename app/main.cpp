#include <cstdio>

int main()
{
    std::puts("zt55w31: the window is not built yet; the protocol core is.");
    return 0;
}
