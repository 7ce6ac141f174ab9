namespace norvax::base {}
