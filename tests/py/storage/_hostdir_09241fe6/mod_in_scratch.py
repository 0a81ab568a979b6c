X = 'imported from the scratch directory'
