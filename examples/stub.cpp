// Does nothing and returns 0, so the program exits successfully.
int main(){}
