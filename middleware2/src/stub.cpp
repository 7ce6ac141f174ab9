namespace norvax::middleware2 {}
