namespace norvax::qmo {}
