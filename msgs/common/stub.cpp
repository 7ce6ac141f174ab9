namespace norvax {}
