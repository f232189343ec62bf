/* A loadable library without the web engine plugin's entry point. */
int webViewUniProbeSomethingElse(void)
{
    return 0;
}
