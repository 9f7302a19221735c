from halcyn.cli import main

main()
