// Only here so that the shared precompiled headers have a target to be made in.
int main() { return 0; }
