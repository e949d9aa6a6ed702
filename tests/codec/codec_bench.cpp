// Does no work and exits with status 0, since main returns 0 implicitly.
int main() {}
