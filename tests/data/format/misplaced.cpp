// A fixture of the format check: laid out against .clang-format (indentation, spaces, braces).
int Sum(int*p,int n)
{
    int s=0;
    for(int i=0;i<n;++i) s+=p[i];
    return s;
}
